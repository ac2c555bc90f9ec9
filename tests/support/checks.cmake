# What every CMake test script (cmake -P) starts with, included: $failures, and fail, which
# says what went wrong and counts it, so that a script reports every failure before it stops
# with their count.
set(failures 0)
# fail(TEXT...): reports a failed check (called from the script's top level only).
function(fail)
    string(JOIN "" text ${ARGN})
    message("FAIL: ${text}")
    math(EXPR count "${failures} + 1")
    set(failures ${count} PARENT_SCOPE)
endfunction()
