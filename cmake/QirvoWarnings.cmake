# Warnings are errors on our own code (never on third-party headers).
function(qirvo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror
                         $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
                         $<$<CXX_COMPILER_ID:Clang>:-Wshadow-uncaptured-local>
                         -Wno-error=deprecated-declarations)
endfunction()
