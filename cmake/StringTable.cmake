# Message texts compiled into a library (the stand-in for string resources).
#
#   kes_string_table(target SOURCE messages.txt NAME functionName)
#
# Turns the text file of numbered messages (format: platform/win/tools/
# stringtablegen.cpp) into generated/<folder>/<functionName>.h and .cpp, adds
# the source to the target and links the target with vrnplat for the lookup.
# The library then includes "<folder>/<functionName>.h", where <folder> is its
# folder below the source root, and calls vrnplat::loadString(functionName(), ...).
# The generator is the vrnstrtab program of platform/win, built first.

function(kes_string_table target)
  cmake_parse_arguments(PARSE_ARGV 1 A "" "SOURCE;NAME" "")
  if(NOT A_SOURCE OR NOT A_NAME)
    message(FATAL_ERROR "kes_string_table(${target}) needs SOURCE and NAME")
  endif()
  get_filename_component(source ${A_SOURCE} ABSOLUTE)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(out ${PROJECT_BINARY_DIR}/generated/${folder})
  add_custom_command(
    OUTPUT ${out}/${A_NAME}.h ${out}/${A_NAME}.cpp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:vrnstrtab> ${source} ${out}/${A_NAME}.h ${out}/${A_NAME}.cpp ${A_NAME}
    DEPENDS ${source} vrnstrtab
    COMMENT "Message table ${A_NAME} from ${A_SOURCE}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out}/${A_NAME}.cpp ${out}/${A_NAME}.h)
  target_link_libraries(${target} PRIVATE vrnplat)
endfunction()
