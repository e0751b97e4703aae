# Optional sanitizer builds. WB_SANITIZE is the list given to -fsanitize=
# (for example "address,undefined" or "thread"); every target of the tree is
# instrumented, and any report ends the program (no recovery).
set(WB_SANITIZE "" CACHE STRING "Sanitizers for every target (e.g. address,undefined or thread)")

if(WB_SANITIZE)
  add_compile_options(-fsanitize=${WB_SANITIZE} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${WB_SANITIZE})
endif()

# Whether shared modules may be linked with -Wl,--no-undefined. GCC links its
# sanitizer run-times into shared objects too, so nothing stays undefined;
# clang leaves the run-time to the executable that loads the module.
if(WB_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(WB_MODULE_NO_UNDEFINED OFF)
else()
  set(WB_MODULE_NO_UNDEFINED ON)
endif()
