# `cmake --install` lays out one base directory (the folder the VARNEL setting
# names). Libraries and programs install themselves through kes_library and
# kes_program; folders add their files under these destinations.
install(DIRECTORY DESTINATION lib)
install(DIRECTORY DESTINATION bin)
install(DIRECTORY DESTINATION ini)
install(DIRECTORY DESTINATION locales/us_english/iso_1)
install(DIRECTORY DESTINATION locales/us_english/utf8)
install(DIRECTORY DESTINATION scripts)
install(DIRECTORY DESTINATION include)

# Public headers, for programs built against the product's libraries, under
# include/ by their source paths (they include each other that way).
set(KES_PUBLIC_HEADERS
  transport/ipd.h
  platform/client/clientcodes.h
  platform/client/clientdataformat.h
  platform/client/clientlibrary.h
  platform/client/supportlibrary.h
  platform/server/serverlibrary.h
  bulk/bulkcp.h
)
foreach(header IN LISTS KES_PUBLIC_HEADERS)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${header})
    get_filename_component(folder ${header} DIRECTORY)
    install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION include/${folder})
  endif()
endforeach()
