# One commit builds to the same bytes wherever it is checked out and built:
#  - no source or build folder path in any object (__FILE__, debug
#    information): both are written as relative names;
#  - no link time in a Windows binary's header (and so no changing checksum).
# Release archives are made from these bytes (scripts/package.sh).
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>")
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()
