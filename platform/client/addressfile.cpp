// Server names to transport drivers and addresses: the address file's
// QUERY entry of the server's section, and the drivers that vnet.cfg lists.
#include <fstream>
#include <string>

#include "platform/client/clientstate.h"

namespace {

// Folds only the letters a to z, by the fixed distance of 32 ('a' is 97, 'A' is 65), and so does
// not depend on the locale. Other bytes must be equal.
bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = char(x - 32);
        if (y >= 'a' && y <= 'z') y = char(y - 32);
        if (x != y) return false;
    }
    return true;
}

// The carriage return is in the set so that files with Windows line ends give the same names and
// values.
std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return std::string();
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// NoFile and NoEntry are kept apart because resolveServer reports them with different messages.
enum class Lookup { Found, NoFile, NoEntry };

// An entry of a profile file: sections in brackets, key=value lines, names
// compared without regard to case, lines starting with ';' or '#' ignored.
Lookup profileValue(const std::string& path, const std::string& section, const std::string& key,
                    std::string* value) {
    std::ifstream in(path);
    if (!in) return Lookup::NoFile;
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        std::string t = trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t[0] == '[') {
            size_t close = t.find(']');
            // Each header decides anew, so lines count only until the next section starts. In
            // "[ab]" close is 3 and substr(1, 2) gives "ab". A header without its closing bracket
            // matches nothing.
            inSection = close != std::string::npos && sameName(trim(t.substr(1, close - 1)), section);
            continue;
        }
        if (!inSection) continue;
        // The first '=' divides the line, so the value may contain more of them.
        size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        if (sameName(trim(t.substr(0, eq)), key)) {
            *value = trim(t.substr(eq + 1));
            // The first matching key wins; later ones with the same name are not read.
            return Lookup::Found;
        }
    }
    return Lookup::NoEntry;
}

} // namespace

// Goes from the server name to its QUERY entry, splits that at the comma and checks the driver
// part. Each failure posts a message on the connection and returns false. The two results are
// filled before the driver is looked up, so they mean something only when true is returned.
bool resolveServer(ClientConnection* c, const std::string& name, std::string* driver,
                   std::string* address) {
    const std::string base = kesproto::baseDirectory();
    const std::string file =
        c->context->addressFile.empty() ? base + "/ini/sql.ini" : c->context->addressFile;
    std::string query;
    Lookup l = profileValue(file, name, "QUERY", &query);
    if (l == Lookup::NoFile) {
        c->post(3, VC_SEV_COMMUNICATION, "the address file '" + file + "' cannot be read.");
        return false;
    }
    if (l == Lookup::NoEntry) {
        c->post(3, VC_SEV_COMMUNICATION,
                "the server '" + name + "' has no QUERY entry in the address file '" + file + "'.");
        return false;
    }
    // An entry may name another entry of the section, followed by ";".
    if (query.find(',') == std::string::npos && !query.empty() && query.back() == ';') {
        // For "QUERY=backup;" the entry "backup" of the same section is read and takes the place
        // of query. This happens once: the new value is not followed further.
        std::string other = trim(query.substr(0, query.size() - 1));
        if (profileValue(file, name, other, &query) != Lookup::Found) {
            c->post(3, VC_SEV_COMMUNICATION,
                    "the server '" + name + "' names the missing entry '" + other + "'.");
            return false;
        }
    }
    // For "tcp x,host 5000" the driver becomes "tcp", cut at the blank, and the address is "host
    // 5000". Only the first comma divides, so the address may hold others.
    size_t comma = query.find(',');
    if (comma == std::string::npos) {
        c->post(3, VC_SEV_COMMUNICATION,
                "the address of the server '" + name + "' has no driver name and comma.");
        return false;
    }
    std::string d = trim(query.substr(0, comma));
    size_t space = d.find_first_of(" \t");
    if (space != std::string::npos) d.resize(space);
    *driver = d;
    *address = query.substr(comma + 1);

    std::string description;
    const std::string config = base + "/ini/vnet.cfg";
    // An entry such as ",host" has an empty driver name and is refused without a lookup. Only the
    // presence in the list matters; the description is not used.
    if (d.empty() || profileValue(config, "DRIVERS", d, &description) != Lookup::Found) {
        c->post(3, VC_SEV_COMMUNICATION,
                "the transport driver '" + d + "' is not listed in '" + config + "'.");
        return false;
    }
    return true;
}
