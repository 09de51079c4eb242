# The C++ tree is made of layers that include only downward: a file may include headers of its own
# layer and of layers in lower ranks, never of a higher rank nor of another layer of its own rank.
# - The components of the tree are layers: each top-level folder with C++, each folder of
#   platform/ and tools/, and the tests (every folder named tests, wherever it lies). An include
#   belongs to the component where its header lives: quavora/... to the one whose include folder
#   holds it (<component>/include/quavora/...), a folder of the engine or the application to its root.
# - Within a component, each C++ folder of the engine (engine/src/*) and of the application (app/*)
#   is a layer too. Files directly in a root (main.cpp) sit above every one of its layers.
# - An include without a folder ("foo.hpp") names a file of the including file's own folder; the
#   folders of `reach` below may also name files of the folders listed there.
# A folder that CMake builds, and a folder of a root with sources, must have a place in the order.
# Includes of other folders (support/..., a library's) are not judged.
#   cmake -DSOURCE_DIR=<source tree> -P check-layers.cmake

# The orders, lowest rank first; layers of one rank (joined by commas) are independent of each other.
string(CONCAT ranks_tree
  "common;"
  "platform/gpu,platform/hal,platform/http,platform/key_source,platform/mic_permission,platform/ml,"
  "platform/noise_suppressor,platform/pitch_kit,platform/process,platform/realtime,"
  "platform/secret_store,platform/system_facts;"
  "platform/audio;driver,fx,sounds;soundboard;app,engine;"
  "tools/fixture_models,tools/stream_client,tools/webkit-capture-repro;tests;bench")
set(roots engine/src app)
set(ranks_engine/src "dsp,model_package,process;models;conversion;effects,reference;audio;server;cli")
set(ranks_app "core;engine_control;desktop;services;shell;context;live_test")

# Folders whose includes without a folder name files of other folders, found through the build's
# include folders (tests of their component's private sources or of test helpers, benchmarks of
# test harnesses): the including folder, then the folders it reads. What they name is judged like
# any include.
set(reach
  "app/context/tests platform/key_source/testing"
  "app/desktop/tests platform/secret_store/testing"
  "app/engine_control/tests app/engine_control/testing"
  "app/live_test/harness platform/secret_store/testing"
  "app/live_test/tests app/live_test/harness"
  "app/services/tests app/engine_control/testing"
  "app/shell/tests platform/key_source/testing"
  "bench/conversion bench"
  "bench/custom-voice app/live_test/harness"
  "bench/engine bench"
  "bench/engine_control app/engine_control/testing"
  "bench/lockout app/desktop/auth/tests"
  "bench/shell app/live_test/harness app/shell/tests"
  "bench/voice-library app/live_test/harness"
  "driver/tests driver/src"
  "engine/fuzz sounds/src"
  "fx/tests fx/src"
  "platform/audio/tests platform/audio/src"
  "platform/key_source/tests platform/key_source/testing"
  "platform/secret_store/tests platform/secret_store/testing"
  "soundboard/tests soundboard/src"
  "tools/fixture_models/tests tools/fixture_models/src")

set(found 0)

# Reports one include of the file whose text is `text` (its line as matched, from the line break
# before it), with the line number of its first occurrence after the one reported last.
function(report file line why)
  if(DEFINED offset_of_${file})
    set(offset ${offset_of_${file}})
  else()
    set(offset 0)
  endif()
  set(text "\n${text}")
  string(SUBSTRING "${text}" ${offset} -1 rest)
  string(FIND "${rest}" "${line}" at)
  math(EXPR at "${offset} + ${at}")
  string(SUBSTRING "${text}" 0 ${at} before)
  string(REGEX MATCHALL "\n" breaks "${before}")
  list(LENGTH breaks number)
  math(EXPR number "${number} + 1")
  math(EXPR next "${at} + 1")
  set(offset_of_${file} ${next} PARENT_SCOPE)
  string(STRIP "${line}" shown)
  message(NOTICE "${file}:${number}: ${shown}: ${why}")
  math(EXPR found "${found} + 1")
  set(found ${found} PARENT_SCOPE)
endfunction()

# Ranks: rank_<component>, rank_<root>/<folder>; root_with_<name> names the root of a folder.
macro(rank_all prefix order)
  set(rank 0)
  foreach(group IN LISTS ${order})
    string(REPLACE "," ";" members "${group}")
    foreach(member IN LISTS members)
      set(rank_${prefix}${member} ${rank})
      if(member MATCHES "^([^/]+)/")
        set(group_${CMAKE_MATCH_1} 1)
      endif()
    endforeach()
    math(EXPR rank "${rank} + 1")
  endforeach()
endmacro()
rank_all("" ranks_tree)
set(root_folders quavora)
foreach(root IN LISTS roots)
  rank_all(${root}/ ranks_${root})
  string(REGEX REPLACE "[,;]" "|" names "${ranks_${root}}")
  string(REPLACE "|" ";" names "${names}")
  foreach(name IN LISTS names)
    set(root_with_${name} ${root})
  endforeach()
  list(APPEND root_folders ${names})
endforeach()
string(JOIN "|" roots_pattern ${roots})
string(JOIN "|" root_folders ${root_folders})
foreach(entry IN LISTS reach)
  string(REPLACE " " ";" entry "${entry}")
  list(POP_FRONT entry from)
  set(reach_${from} ${entry})
endforeach()

# The layers of a folder of the tree, kept by folder: component_of_<folder> (of the tree) and, in a
# root, layer_of_<folder> (<root>/<name>), root_of_<folder> and name_of_<folder>.
macro(place at)
  if("${at}/" MATCHES "(^|/)tests/")
    set(component_of_${at} tests)
  else()
    string(REGEX MATCH "^[^/]+" top "${at}")
    if(DEFINED group_${top} AND "${at}" MATCHES "^[^/]+/[^/]+")
      set(component_of_${at} ${CMAKE_MATCH_0})
    else()
      set(component_of_${at} ${top})
    endif()
  endif()
  set(layer_of_${at} "")
  if("${at}" MATCHES "^(${roots_pattern})/([^/]+)")
    set(root_of_${at} ${CMAKE_MATCH_1})
    set(name_of_${at} ${CMAKE_MATCH_2})
    set(layer_of_${at} ${CMAKE_MATCH_1}/${CMAKE_MATCH_2})
  endif()
endmacro()

# The components' sources, globbed once; a public header is known by the folder that holds it. A
# folder CMake builds that is not in the order is reported (build trees and the web interface's
# packages are not globbed).
set(sources)
file(GLOB tops LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
list(SORT tops)
foreach(top IN LISTS tops)
  if(DEFINED group_${top})
    file(GLOB folders LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${top}/*)
    list(SORT folders)
  elseif(IS_DIRECTORY ${SOURCE_DIR}/${top})
    set(folders ${top})
  else()
    continue()
  endif()
  foreach(base IN LISTS folders)
    if(DEFINED rank_${base})
      file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${base}/*)
      list(FILTER files INCLUDE REGEX "\\.(hpp|cpp|h|cc|inc)$")
      list(SORT files)
      list(APPEND sources ${files})
    elseif(EXISTS ${SOURCE_DIR}/${base}/CMakeLists.txt)
      message(NOTICE "${base}: a folder in no layer (add it to the order in scripts/check-layers.cmake)")
      math(EXPR found "${found} + 1")
    endif()
  endforeach()
endforeach()
foreach(file IN LISTS sources)
  if(file MATCHES "^(.*)/include/(quavora/.*)$")
    set(home_${CMAKE_MATCH_2} ${file})
  endif()
endforeach()

# Each include is judged once per folder (verdict_<folder>+<include>: empty, or what is wrong).
set(include_line "\n[ \t]*#[ \t]*include[ \t]*(\"|<(${root_folders})/)[^\">\n]*[\">]")
foreach(file IN LISTS sources)
  get_filename_component(dir ${file} DIRECTORY)
  if(NOT DEFINED component_of_${dir})
    place(${dir})
  endif()
  set(own ${component_of_${dir}})
  set(own_layer "${layer_of_${dir}}")
  if(own_layer AND NOT DEFINED rank_${own_layer})
    if(NOT DEFINED unplaced_${own_layer})
      set(unplaced_${own_layer} 1)
      message(NOTICE "${own_layer}: a folder in no layer (add it to the order in scripts/check-layers.cmake)")
      math(EXPR found "${found} + 1")
    endif()
    set(own_layer "")
  endif()
  file(READ ${SOURCE_DIR}/${file} text)
  string(REGEX MATCHALL "${include_line}" lines "\n${text}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[^<\"]*[<\"]([^\">]*).*$" "\\1" path "${line}")
    if(NOT DEFINED verdict_${dir}+${path})
      set(why "")
      set(at "")
      if(path MATCHES "^quavora/")
        if(DEFINED home_${path})
          set(at ${home_${path}})
        endif()
      elseif(path MATCHES "^([^/]+)/")
        if(DEFINED root_with_${CMAKE_MATCH_1})
          set(at ${root_with_${CMAKE_MATCH_1}}/${path})
        endif()
      elseif(NOT EXISTS ${SOURCE_DIR}/${dir}/${path})
        set(why "names no file of its own folder")
        foreach(other IN LISTS reach_${dir})
          if(EXISTS ${SOURCE_DIR}/${other}/${path})
            set(at ${other}/${path})
            set(why "")
            break()
          endif()
        endforeach()
      endif()
      if(at)
        string(REGEX REPLACE "/[^/]*$" "" at "${at}")
        if(NOT DEFINED component_of_${at})
          place(${at})
        endif()
        set(other ${component_of_${at}})
        set(layer "${layer_of_${at}}")
        if(NOT other STREQUAL own AND DEFINED rank_${other} AND rank_${other} GREATER rank_${own})
          set(why "${other} is above ${own}")
        elseif(NOT other STREQUAL own AND DEFINED rank_${other} AND rank_${other} EQUAL rank_${own})
          set(why "${other} and ${own} are side by side")
        elseif(NOT own_layer OR NOT DEFINED rank_${layer} OR layer STREQUAL own_layer
            OR NOT root_of_${at} STREQUAL root_of_${dir})
        elseif(rank_${layer} GREATER rank_${own_layer})
          set(why "${name_of_${at}} is above ${name_of_${dir}}")
        elseif(rank_${layer} EQUAL rank_${own_layer})
          set(why "${name_of_${at}} and ${name_of_${dir}} are side by side")
        endif()
      endif()
      set(verdict_${dir}+${path} "${why}")
    endif()
    if(NOT "${verdict_${dir}+${path}}" STREQUAL "")
      report(${file} "${line}" "${verdict_${dir}+${path}}")
    endif()
  endforeach()
endforeach()

if(found GREATER 0)
  message(FATAL_ERROR "${found} include(s) or folder(s) against the layer order of scripts/check-layers.cmake")
endif()
