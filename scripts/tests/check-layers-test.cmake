# check-layers.cmake on a small tree: an include that runs up, one between layers side by side
# (each named with file and line, a repeated one at each of its lines), an include without a folder
# that names no file of its own folder and a folder not in the order are refused, between folders
# of a root and between components alike; includes downward, within a folder, from a root's own
# files, in comments, outside the folders and outside what CMake builds pass.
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
# Components: a public header belongs to the folder that holds it, whatever its name says; fx/tests
# reads fx/src (the script's `reach`).
file(WRITE ${tree}/common/include/quavora/common/log.hpp "#pragma once\n")
file(WRITE ${tree}/common/src/log.cpp
  "#include \"quavora/common/log.hpp\"\n#include <quavora/platform/audio.hpp>\n")
file(WRITE ${tree}/platform/audio/include/quavora/platform/audio.hpp
  "#pragma once\n#include \"quavora/platform/realtime.hpp\"\n")
file(WRITE ${tree}/platform/realtime/include/quavora/platform/realtime.hpp "#include \"quavora/common/log.hpp\"\n")
file(WRITE ${tree}/platform/realtime/src/r.cpp "#include \"quavora/platform/audio.hpp\"\n")
file(WRITE ${tree}/platform/extra/CMakeLists.txt "")
file(WRITE ${tree}/sounds/include/quavora/sounds/decode.hpp "#pragma once\n")
file(WRITE ${tree}/fx/src/dsp.hpp "#pragma once\n#include \"quavora/sounds/decode.hpp\"\n")
file(WRITE ${tree}/fx/src/dsp.cpp "#include \"dsp.hpp\"\n#include <vector>\n")
file(WRITE ${tree}/fx/tests/dsp_test.cpp "#include \"dsp.hpp\"\n#include \"dsp_fixture.hpp\"\n")
file(WRITE ${tree}/tools/fixture_models/include/quavora/tools/fixture_models.hpp
  "#include \"model_package/p.hpp\"\n")
file(WRITE ${tree}/engine/tests/conversion_test.cpp "#include \"quavora/tools/fixture_models.hpp\"\n")
file(WRITE ${tree}/engine/src/models/m.cpp "#include \"quavora/tools/fixture_models.hpp\"\n")
file(WRITE ${tree}/addons/CMakeLists.txt "")
file(WRITE ${tree}/build/x.cpp "#include \"nowhere.hpp\"\n#include \"quavora/tools/fixture_models.hpp\"\n")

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
  "common/src/log.cpp:2: #include <quavora/platform/audio.hpp>: platform/audio is above common"
  "platform/realtime/src/r.cpp:1: #include \"quavora/platform/audio.hpp\": platform/audio is above platform/realtime"
  "platform/extra: a folder in no layer"
  "fx/src/dsp.hpp:2: #include \"quavora/sounds/decode.hpp\": sounds and fx are side by side"
  "fx/tests/dsp_test.cpp:2: #include \"dsp_fixture.hpp\": names no file of its own folder"
  "engine/src/models/m.cpp:1: #include \"quavora/tools/fixture_models.hpp\": tools/fixture_models is above engine"
  "addons: a folder in no layer"
  "13 include(s) or folder(s) against the layer order")
set(failures 0)
foreach(line IN LISTS expected)
  string(FIND "${errors}" "${line}" at)
  if(at EQUAL -1)
    message(NOTICE "missing: ${line}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
string(REGEX MATCHALL "\n[a-z][^\n]*: [^\n]*(above|side by side|no layer|own folder)" reported "\n${errors}")
list(LENGTH reported count)
if(status EQUAL 0 OR NOT count EQUAL 13)
  message(NOTICE "status ${status}, ${count} reports")
  math(EXPR failures "${failures} + 1")
endif()
if(failures GREATER 0)
  message(FATAL_ERROR "check-layers.cmake said:\n${errors}")
endif()
