# One way to declare every library, program, test and fuzz target, so that all
# folders build alike: hidden visibility, a SONAME, RUNPATH $ORIGIN, the base
# directory's lib/ and bin/, and CTest registration.
#
#   kes_library(name [SHARED|STATIC] SOURCES ... [LINK ...] [PRIVATE_LINK ...]
#               [VERSION_SCRIPT file] [SYMBOLIC] [NO_INSTALL]
#               [TESTS test sources ...] [TEST_LINK ...])
#   kes_program(name SOURCES ... [LINK ...] [NO_INSTALL] [TESTS ...] [TEST_LINK ...])
#   kes_test(name SOURCES ... [LINK ...] [EXTERNAL_HOST] [TIMEOUT s]
#            [ENVIRONMENT VAR=value ...] [LABELS ...] [ARGS ...])
#   kes_test(name COMMAND prog args ... [EXTERNAL_HOST] [TIMEOUT s] ...)
#   kes_fuzz(name SOURCES ... [LINK ...] CORPUS dir)
#
# A test is one CTest entry per test program (not per test case), so a program
# may share one server among its cases; CTest runs programs in parallel.
# Every library and program that installs itself is listed in the global
# property KES_INSTALLED_TARGETS (the target "installable" builds them all).
# EXTERNAL_HOST marks a test that loads our libraries into a program built
# outside the project (python3 with pyodbc, unixODBC's isql): in the sanitizer
# build such a program gets the sanitizer runtime preloaded.

# The build tree has the installed layout (lib/, bin/), so libraries and
# programs carry the same RUNPATH in both; test programs keep CMake's own.
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
set(KES_DEFAULT_TEST_TIMEOUT 300 CACHE STRING "Seconds a test program may run")

function(kes_library name)
  cmake_parse_arguments(PARSE_ARGV 1 A "SHARED;STATIC;SYMBOLIC;NO_INSTALL"
    "VERSION_SCRIPT" "SOURCES;LINK;PRIVATE_LINK;TESTS;TEST_LINK")
  if(A_STATIC)
    add_library(${name} STATIC ${A_SOURCES})
  else()
    add_library(${name} SHARED ${A_SOURCES})
    set_target_properties(${name} PROPERTIES
      SOVERSION 1
      INSTALL_RPATH "$ORIGIN"
      BUILD_WITH_INSTALL_RPATH ON)
    if(NOT KES_SANITIZE AND NOT KES_FUZZ)
      # Every symbol a library needs must come from what it links.
      target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
    if(A_VERSION_SCRIPT)
      get_filename_component(script ${A_VERSION_SCRIPT} ABSOLUTE)
      target_link_options(${name} PRIVATE "-Wl,--version-script=${script}")
      set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${script})
    endif()
    if(A_SYMBOLIC)
      # The library's calls to its own functions never resolve to a host's
      # functions of the same name.
      target_link_options(${name} PRIVATE -Wl,-Bsymbolic-functions)
    endif()
    if(NOT A_NO_INSTALL)
      # With the lib<name>.so link, loading by module name and linking with
      # -L$VARNEL/lib -l<name> both work against the installed tree.
      install(TARGETS ${name} LIBRARY DESTINATION lib)
      set_property(GLOBAL APPEND PROPERTY KES_INSTALLED_TARGETS ${name})
    endif()
  endif()
  target_link_libraries(${name} PUBLIC ${A_LINK} PRIVATE ${A_PRIVATE_LINK})
  if(A_TESTS)
    kes_test(${name}_tests SOURCES ${A_TESTS} LINK ${name} ${A_TEST_LINK})
  endif()
endfunction()

function(kes_program name)
  cmake_parse_arguments(PARSE_ARGV 1 A "NO_INSTALL" ""
    "SOURCES;LINK;TESTS;TEST_LINK")
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LINK})
  set_target_properties(${name} PROPERTIES
    INSTALL_RPATH "$ORIGIN/../lib"
    BUILD_WITH_INSTALL_RPATH ON)
  if(NOT A_NO_INSTALL)
    install(TARGETS ${name} RUNTIME DESTINATION bin)
    set_property(GLOBAL APPEND PROPERTY KES_INSTALLED_TARGETS ${name})
  endif()
  if(A_TESTS)
    kes_test(${name}_tests SOURCES ${A_TESTS} LINK ${A_TEST_LINK})
    add_dependencies(${name}_tests ${name})
  endif()
endfunction()

function(kes_test name)
  cmake_parse_arguments(PARSE_ARGV 1 A "EXTERNAL_HOST" "TIMEOUT"
    "SOURCES;LINK;COMMAND;ENVIRONMENT;LABELS;ARGS;DEPENDS")
  if(A_EXTERNAL_HOST AND KES_FUZZ)
    # A foreign program cannot load coverage-instrumented libraries; the
    # fuzzing build is for the fuzz targets.
    return()
  endif()
  if(A_SOURCES)
    add_executable(${name} ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_LINK} GTest::gtest GTest::gmock GTest::gtest_main)
    if(KES_SANITIZE)
      # Test code waits on servers far more than it computes, while
      # optimising its large test bodies under the sanitizers costs a
      # multiple of their compile time; the code under test keeps -O1.
      target_compile_options(${name} PRIVATE -O0)
    endif()
    add_test(NAME ${name} COMMAND ${name} ${A_ARGS})
  elseif(A_COMMAND)
    add_test(NAME ${name} COMMAND ${A_COMMAND} ${A_ARGS})
  else()
    message(FATAL_ERROR "kes_test(${name}) needs SOURCES or COMMAND")
  endif()
  if(A_DEPENDS AND TARGET ${name})
    add_dependencies(${name} ${A_DEPENDS})
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT ${KES_DEFAULT_TEST_TIMEOUT})
  endif()
  set(env
    "KES_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    "KES_BUILD_DIR=${PROJECT_BINARY_DIR}"
    ${KES_SANITIZER_TEST_ENV})
  if(A_EXTERNAL_HOST)
    list(APPEND env ${KES_SANITIZER_HOST_ENV})
  endif()
  list(APPEND env ${A_ENVIRONMENT})
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "${env}"
    LABELS "${A_LABELS}")
endfunction()

function(kes_fuzz name)
  cmake_parse_arguments(PARSE_ARGV 1 A "" "CORPUS" "SOURCES;LINK")
  if(NOT A_CORPUS)
    message(FATAL_ERROR "kes_fuzz(${name}) needs a CORPUS folder")
  endif()
  get_filename_component(corpus ${A_CORPUS} ABSOLUTE)
  if(KES_FUZZ)
    add_executable(${name} ${A_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    # Outside the fuzzing build the target replays its seed corpus once.
    add_executable(${name} ${A_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
  endif()
  target_link_libraries(${name} PRIVATE ${A_LINK})
  if(KES_FUZZ)
    # -runs=0 replays the corpus and stops instead of fuzzing on.
    add_test(NAME ${name} COMMAND ${name} -runs=0 ${corpus})
  else()
    add_test(NAME ${name} COMMAND ${name} ${corpus})
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${KES_DEFAULT_TEST_TIMEOUT}
    ENVIRONMENT "${KES_SANITIZER_TEST_ENV}"
    LABELS fuzz)
endfunction()
