# check-layers.cmake on a small tree: an include that runs up, one between folders side by side
# (each named with file and line, a repeated one at each of its lines) and a folder not in the
# order are refused; includes downward, within a folder, from a root's own files, in comments and
# outside the folders pass.
#   cmake -DSOURCE_DIR=<source tree> -P check-layers-test.cmake   (the tree is made in the working folder)
set(tree ${CMAKE_CURRENT_BINARY_DIR}/check-layers-tree)
file(REMOVE_RECURSE ${tree})
file(WRITE ${tree}/engine/src/main.cpp "#include \"cli/command.hpp\"\n")
file(WRITE ${tree}/engine/src/audio/a.hpp
  "#pragma once\n#include \"models/m.hpp\"\n#include \"audio/b.hpp\"\n#include \"quavora/common/log.hpp\"\n"
  "#include <server/s.hpp>\n")
file(WRITE ${tree}/engine/src/effects/e.cpp
  "// #include \"server/s.hpp\" in a comment\n  #  include \"reference/r.hpp\"\n#include \"dsp/d.hpp\"\n")
file(WRITE ${tree}/engine/src/models/tests/t.cpp
  "#include \"models/m.hpp\"\n#include \"cli/options.hpp\"\n\n#include \"cli/options.hpp\"\n")
file(WRITE ${tree}/engine/src/stray/x.cpp "#include \"server/s.hpp\"\n")
file(WRITE ${tree}/engine/src/notes/README.md "#include \"server/s.hpp\"\n")
file(WRITE ${tree}/app/core/c.hpp "#include \"engine_control/v.hpp\"\n#include \"core/d.hpp\"\n")
file(WRITE ${tree}/app/services/s.cpp "#include \"engine_control/v.hpp\"\n#include \"desktop/d.hpp\"\n")

execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -P ${SOURCE_DIR}/scripts/check-layers.cmake
  RESULT_VARIABLE status ERROR_VARIABLE errors)
file(REMOVE_RECURSE ${tree})

set(expected
  "engine/src/audio/a.hpp:5: #include <server/s.hpp>: server is above audio"
  "engine/src/effects/e.cpp:2: #  include \"reference/r.hpp\": reference and effects are side by side"
  "engine/src/models/tests/t.cpp:2: #include \"cli/options.hpp\": cli is above models"
  "engine/src/models/tests/t.cpp:4: #include \"cli/options.hpp\": cli is above models"
  "engine/src/stray: a folder in no layer (add it to the order in scripts/check-layers.cmake)"
  "app/core/c.hpp:1: #include \"engine_control/v.hpp\": engine_control is above core"
  "6 include(s) or folder(s) against the layer order")
set(failures 0)
foreach(line IN LISTS expected)
  string(FIND "${errors}" "${line}" at)
  if(at EQUAL -1)
    message(NOTICE "missing: ${line}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
string(REGEX MATCHALL "\n[a-z][^\n]*: [^\n]*(above|side by side|no layer)" reported "\n${errors}")
list(LENGTH reported count)
if(status EQUAL 0 OR NOT count EQUAL 6)
  message(NOTICE "status ${status}, ${count} reports")
  math(EXPR failures "${failures} + 1")
endif()
if(failures GREATER 0)
  message(FATAL_ERROR "check-layers.cmake said:\n${errors}")
endif()
