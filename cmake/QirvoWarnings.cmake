# Warnings are errors on our own code (never on third-party headers).
function(qirvo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wshadow=local -Wno-error=deprecated-declarations)
endfunction()
