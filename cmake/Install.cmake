# `cmake --install` lays out one base directory (the folder the VARNEL setting
# names). Libraries and programs install themselves through kes_library and
# kes_program; folders add their files under these destinations.
install(DIRECTORY DESTINATION lib)
install(DIRECTORY DESTINATION bin)
install(DIRECTORY DESTINATION ini)
install(DIRECTORY DESTINATION locales/us_english/iso_1)
install(DIRECTORY DESTINATION scripts)
