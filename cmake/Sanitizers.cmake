# The sanitizer build (AddressSanitizer and UndefinedBehaviorSanitizer) makes a
# memory fault or undefined behaviour fail the test that reaches it.
# The fuzzing build instruments everything for libFuzzer with clang.

set(KES_SANITIZER_TEST_ENV "")
set(KES_SANITIZER_HOST_ENV "")

if(KES_SANITIZE OR KES_FUZZ)
  # vptr checks compare type information across dlopen'ed libraries, which
  # this product does by design (the Driver Manager loads the driver with
  # RTLD_LOCAL); they report false positives there.
  set(flags -fsanitize=address,undefined -fno-sanitize=vptr
            -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  if(KES_FUZZ)
    list(APPEND flags -fsanitize=fuzzer-no-link)
  endif()
  if(KES_SANITIZE)
    # -O1 is the level the sanitizers are made for: it keeps reports exact
    # and takes about half the compile time of -O2, which is most of a CI
    # run. Test programs go further down in kes_test.
    list(APPEND flags -O1)
  endif()
  add_compile_options(${flags})
  add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
  set(KES_SANITIZER_TEST_ENV
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()

if(KES_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # A program from outside the project cannot load a sanitized library unless
  # the runtime is first in the process: preload it for such tests. Their own
  # allocations are not ours to judge, so leak detection is off there.
  set(preload "")
  foreach(rt libasan.so libubsan.so)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${rt}
      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(path "${path}" REALPATH)
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "sanitizer runtime ${rt} not found")
    endif()
    list(APPEND preload "${path}")
  endforeach()
  list(JOIN preload ":" preload)
  set(KES_SANITIZER_PRELOAD "${preload}" CACHE INTERNAL "")
  set(KES_SANITIZER_HOST_ENV
    "LD_PRELOAD=${preload}"
    "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:verify_asan_link_order=0")
endif()
