# Running the programs of a Windows cross build on the Linux build machine:
# CTest starts each test program (and test discovery) through wine-run.sh,
# which uses a Wine prefix inside the build tree.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  return()  # the caller chose another way to run them
endif()
find_program(WB_WINE wine)
find_program(WB_WINESERVER NAMES wineserver wineserver32 PATHS /usr/lib/wine)
if(NOT WB_WINE OR NOT WB_WINESERVER)
  message(WARNING "wine not found: the Windows test programs are built but cannot run")
  return()
endif()
set(WB_WINEPREFIX ${PROJECT_BINARY_DIR}/wineprefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${PROJECT_BINARY_DIR}/wine-run.sh
  @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run.sh)
