# The program the players get carries no debug information: after each link (and after
# the slots are written) it goes into wendlorf-launcher.exe.debug beside the program,
# which names it in its .gnu_debuglink section, so that gdb or winedbg finds it there.
# The symbols go with it; the sections the program runs from (and .reloc, which ASLR
# needs) stay as they are.
find_program(WL_OBJCOPY NAMES ${TOOLCHAIN_PREFIX}-objcopy REQUIRED)
add_custom_command(TARGET wendlorf-launcher POST_BUILD
  COMMAND ${WL_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:wendlorf-launcher>
          $<TARGET_FILE_NAME:wendlorf-launcher>.debug
  COMMAND ${WL_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE_NAME:wendlorf-launcher>.debug
          $<TARGET_FILE_NAME:wendlorf-launcher>
  WORKING_DIRECTORY $<TARGET_FILE_DIR:wendlorf-launcher>
  BYPRODUCTS ${CMAKE_BINARY_DIR}/wendlorf-launcher.exe.debug
  COMMENT "Moving the debug information of wendlorf-launcher.exe into wendlorf-launcher.exe.debug"
  VERBATIM)
