# Floating-point rules that every target follows, so that results are bit-exact
# on every build:
#  - no contraction of a*b+c into a fused multiply-add (it changes the last bit);
#  - never the fast-math family of options, nor anything else that lets the
#    compiler reassociate;
#  - on 32-bit x86, doubles in SSE2 registers, never the 80-bit x87 unit, and no
#    assumption of a 16-byte aligned stack on entry (32-bit Windows hosts only
#    guarantee 4 bytes).
add_compile_options(-ffp-contract=off -fno-fast-math)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$" OR CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_options(-msse2 -mfpmath=sse -mstackrealign)
endif()

# Warnings are errors in the project's own targets; third-party code built in
# the tree (e.g. GoogleTest from source) does not get them.
set(WB_WARNING_FLAGS -Wall -Wextra -Werror)
function(wb_target_warnings target)
  target_compile_options(${target} PRIVATE ${WB_WARNING_FLAGS})
endfunction()
