# The program's layers, each a static library of its folder's sources that links only the
# layers below it:
#
#   app -> quote -> textfile -> platform
#
# A layer finds headers only in folders of the build tree that each hold one layer (a link to
# its source folder): its own and those of the layers below. An include the wrong way finds no
# file and does not build. scripts/check-layers holds every file, headers included, to the same
# table, and keeps platform/linux and platform/windows to themselves.
#
#   freshsig_add_layers([SUFFIX suffix] [DEFINITIONS definition...] [PLATFORM_SOURCES file...])
#
# makes the targets platform, textfile, quote and app, each name followed by suffix, so that a
# second set (the fault-injecting build of the tests) is the same code built otherwise. A
# layer's sources are the .cpp files of its folder (platform: and of the system's subfolder),
# found again whenever one is added or removed; a program's main (app/*main.cpp) is its own.

set(FRESHSIG_LAYERS platform textfile quote app)
# Each layer's headers name the lower layers' types, so they are PUBLIC (the programs' main
# files, in app/, include the app's).
set(FRESHSIG_LAYER_BELOW_textfile PUBLIC platform)
set(FRESHSIG_LAYER_BELOW_quote PUBLIC textfile platform)
set(FRESHSIG_LAYER_BELOW_app PUBLIC quote textfile platform)
if(WIN32)
  set(FRESHSIG_SYSTEM windows)
else()
  set(FRESHSIG_SYSTEM linux)
endif()

# Made again at each configure where it leads elsewhere (a source folder moved or copied).
foreach(layer IN LISTS FRESHSIG_LAYERS)
  set(root ${PROJECT_BINARY_DIR}/layers/${layer})
  set(target "")
  if(IS_SYMLINK ${root}/${layer})
    file(READ_SYMLINK ${root}/${layer} target)
  endif()
  if(NOT target STREQUAL "${PROJECT_SOURCE_DIR}/${layer}")
    file(REMOVE ${root}/${layer})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${layer} ${root}/${layer} SYMBOLIC RESULT failed)
    if(failed)
      message(FATAL_ERROR "freshsig: cannot link ${root}/${layer} to the layer's folder: ${failed}")
    endif()
  endif()
endforeach()

function(freshsig_add_layers)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "SUFFIX" "DEFINITIONS;PLATFORM_SOURCES")
  foreach(layer IN LISTS FRESHSIG_LAYERS)
    set(folders ${PROJECT_SOURCE_DIR}/${layer})
    if(layer STREQUAL "platform")
      list(APPEND folders ${PROJECT_SOURCE_DIR}/platform/${FRESHSIG_SYSTEM})
    endif()
    list(TRANSFORM folders APPEND /*.cpp OUTPUT_VARIABLE patterns)
    file(GLOB sources CONFIGURE_DEPENDS ${patterns})
    list(FILTER sources EXCLUDE REGEX "/app/[^/]*main\\.cpp$")
    if(layer STREQUAL "platform")
      list(APPEND sources ${arg_PLATFORM_SOURCES})
    endif()

    set(target ${layer}${arg_SUFFIX})
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_BINARY_DIR}/layers/${layer})
    target_compile_definitions(${target} PRIVATE ${arg_DEFINITIONS})
    target_link_libraries(${target} PRIVATE freshsig_warnings)
    if(DEFINED FRESHSIG_LAYER_BELOW_${layer})
      set(below ${FRESHSIG_LAYER_BELOW_${layer}})
      list(POP_FRONT below scope)
      list(TRANSFORM below APPEND "${arg_SUFFIX}")
      target_link_libraries(${target} ${scope} ${below})
    endif()
  endforeach()
endfunction()
