// The messages between the window backend (windowdialogs.h) and the vrndialog
// program that shows its dialogs. They travel over one stream socket pair,
// which vrndialog finds as the descriptor its --fd argument names.
//
// Frame: a 4-byte big-endian body length (1 to kMaxFrameBytes), then the body.
// Body: a 1-byte message type, then its fields in order, with nothing left over:
//   u8   one byte            bool  u8 that is 0 or 1
//   u32  4 bytes big-endian  i32   u32 read as two's complement
//   str  u32 byte count (at most the bytes left in the body), then the bytes
//
// Host to window:
//   Open      caption:str isSheet:bool pages:u32 { title:str number:i32
//             controls:u32 { id:i32 kind:u8 caption:str } }
//   State     ack:u32 activePage:u32 pages:u32 { focus:i32 sheetOk:bool
//             controls:u32 { id:i32 text:str limit:u32 checked:bool
//             enabled:bool selected:i32 items:u32 { item:str } } }
//             ack is the sequence number of the last action the host applied;
//             the window keeps a control's own text while actions on it that
//             the host has not yet applied are under way.
//   Close     result:i32                 the window goes and vrndialog exits
//   MessageBox text:str caption:str icon:u8 buttons:u8   answered by Answer
//   Beep      icon:u8
//   WaitCursor on:bool
//   Help      file:str context:i32
//   Hold      on:bool                    a dialog is open over this one
//   Drive     kind:u8 id:i32 text:str on:bool
//             do to the widgets what a user would (tests drive the real
//             window this way); answered by Driven after the actions it
//             caused. A dialog takes it once it is on screen (after Shown).
// Window to host:
//   Ready     version:u32                the display is open
//   Shown     x:i32 y:i32 width:i32 height:i32   the window is on screen there
//   Action    seq:u32 kind:u8 id:i32 text:str on:bool    a UserAction
//   Answer    result:i32                 the button that closed a message box
//   Driven    done:bool                  false when no user could have done it
//
// Kinds, icons and buttons are the numbers of the enumerations in dialog.h
// and dialoghost.h. Either side ends the conversation on a malformed frame,
// an unknown type or a value out of range: it never guesses. Frames may hold
// a password, so their buffers are wiped after use and never written anywhere.
#ifndef KES_PLATFORM_WIN_DIALOGWIRE_H
#define KES_PLATFORM_WIN_DIALOGWIRE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/dialoghost.h"

namespace vrnplat::wire {

inline constexpr uint32_t kVersion = 1;
inline constexpr uint32_t kMaxFrameBytes = 16u << 20;
// The most pages, controls or combo items one message may carry.
inline constexpr uint32_t kMaxCount = 1000000;

enum class Type : uint8_t {
    Open = 1,
    State = 2,
    Close = 3,
    MessageBox = 4,
    Beep = 5,
    WaitCursor = 6,
    Help = 7,
    Hold = 8,
    Drive = 9,
    Ready = 64,
    Shown = 65,
    Action = 66,
    Answer = 67,
    Driven = 68,
};

// Builds one frame. The length prefix is filled in by finish().
class Writer {
  public:
    explicit Writer(Type type);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    Writer& u8(uint8_t value);
    Writer& boolean(bool value) { return u8(value ? 1 : 0); }
    Writer& u32(uint32_t value);
    Writer& i32(int32_t value) { return u32(static_cast<uint32_t>(value)); }
    Writer& str(std::string_view text);
    // The whole frame, prefix and body; the writer is empty afterwards.
    const std::string& finish();

  private:
    std::string frame_;
};

// Reads the fields of one body. Every read past the end or out of range makes
// the reader bad; the values read after that are zero or empty.
class Reader {
  public:
    explicit Reader(std::string_view body);
    Type type() const { return type_; }
    uint8_t u8();
    bool boolean();
    uint32_t u32();
    int32_t i32() { return static_cast<int32_t>(u32()); }
    std::string str();
    // A count of items that follow, each of at least minBytes bytes.
    uint32_t count(size_t minBytes);
    // An enumeration value from 0 to last.
    uint8_t enumeration(uint8_t last);
    bool ok() const { return ok_; }
    // True when every byte was read and nothing went wrong.
    bool done() const { return ok_ && pos_ == body_.size(); }
    void fail() { ok_ = false; }

  private:
    bool need(size_t n);
    std::string_view body_;
    size_t pos_ = 1;
    Type type_ = Type::Open;
    bool ok_ = true;
};

// The body length of a frame from its 4-byte prefix, or none when it is out of
// range.
std::optional<uint32_t> bodyLength(const unsigned char prefix[4]);

// Overwrites a buffer that may have held a password.
void wipe(std::string& buffer);

// The actions and their wire form, shared by both ends.
void writeAction(Writer& writer, const UserAction& action);
std::optional<UserAction> readAction(Reader& reader);

// Sends a whole frame on a stream socket, without SIGPIPE. False when the
// peer is gone.
bool sendFrame(int fd, const std::string& frame);

enum class Received { Frame, Closed, Malformed, TimedOut };
// Reads one frame's body into `body`. timeoutMs < 0 waits as long as it takes;
// the timeout applies to the frame's first byte, the rest must follow.
Received receiveFrame(int fd, std::string& body, int timeoutMs = -1);

inline constexpr uint8_t kLastControlKind = 7; // ControlKind::MenuItem
inline constexpr uint8_t kLastActionKind = 8;  // UserAction::Close
inline constexpr uint8_t kLastIcon = 4;        // MessageIcon::Question
inline constexpr uint8_t kLastButtons = 1;     // MessageButtons::OkCancel

} // namespace vrnplat::wire

#endif
