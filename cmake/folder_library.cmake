# One static library per source folder (or sub-folder of a family folder). Sources are picked up by
# glob so that a new file needs no edit here; every library sees src/ as its include root.
#
#   tollmark_folder_library(<name> [EXCLUDE <file>...] USES <folder library>... [LINK <other>...])
#
# <name> is the folder's path under src/ with "/" written as "_" (rip/presets -> rip_presets); the
# target is tm_<name>. USES names the folder libraries this one calls or includes (by <name>), and
# nothing else: dependencies run one way, and tollmark_check_dependencies() stops the configure on a
# cycle or on an include of a folder that is not listed.
set(TOLLMARK_FOLDER_LIBS "" CACHE INTERNAL "")

# Every source file of a folder parses the same heavy headers (Asio, Beast, the JSON library, spdlog)
# again, and the program is compiled once per sanitizer build and once for fuzzing: a few files of a
# folder are compiled as one (0: the whole folder, 1: each on its own). A file whose names at file
# scope clash with another's of its folder is marked SKIP_UNITY_BUILD_INCLUSION in the folder's
# CMakeLists.txt and compiled on its own: the marks hold for any batch size (checked with 0), so a
# new file that shifts the batches brings no two clashing files together. Eight files take under
# 1 GB a compile under either sanitizer; CI builds sixteen at once (scripts/test.sh).
set(TOLLMARK_UNITY_BATCH 8 CACHE STRING "Program source files compiled together")

# The file-system rule (cmake/file_system_rule.sh): checked again whenever a source under src/
# changes, before any folder library compiles; a direct file-system call outside src/platform/ stops
# the build.
file(GLOB_RECURSE TOLLMARK_RULE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/src/*.hpp)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/file_system_rule.stamp
  COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/file_system_rule.sh ${CMAKE_SOURCE_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/file_system_rule.stamp
  DEPENDS ${TOLLMARK_RULE_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/file_system_rule.sh
  COMMENT "Checking that the disk is reached through src/platform/ only"
  VERBATIM)
add_custom_target(file_system_rule DEPENDS ${CMAKE_BINARY_DIR}/file_system_rule.stamp)

function(tollmark_folder_library name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;USES;LINK" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex ${ARG_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(NOT srcs)
    message(FATAL_ERROR "The folder library ${name} has no source files")
  endif()
  add_library(tm_${name} STATIC ${srcs})
  # A static library needs nothing of the libraries it uses to compile (none generates a source), so
  # every folder compiles from the start instead of after the folders below it.
  set_target_properties(tm_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TOLLMARK_UNITY_BATCH}
    OPTIMIZE_DEPENDENCIES ON)
  add_dependencies(tm_${name} file_system_rule)
  target_include_directories(tm_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_definitions(tm_${name} PUBLIC
    TOLLMARK_VERSION="${PROJECT_VERSION}"
    TOLLMARK_UPDATE_URL="${TOLLMARK_UPDATE_URL}"
    TOLLMARK_RELEASE_PUBLIC_KEY="${TOLLMARK_RELEASE_PUBLIC_KEY}")
  set(uses "")
  foreach(u ${ARG_USES})
    list(APPEND uses tm_${u})
  endforeach()
  target_link_libraries(tm_${name} PUBLIC ${uses} ${ARG_LINK})
  set_target_properties(tm_${name} PROPERTIES
    TOLLMARK_USES "${uses}" TOLLMARK_DIR "${CMAKE_CURRENT_SOURCE_DIR}" TOLLMARK_EXCLUDE "${ARG_EXCLUDE}")
  set(TOLLMARK_FOLDER_LIBS ${TOLLMARK_FOLDER_LIBS} tm_${name} CACHE INTERNAL "")
endfunction()

# Depth-first walk of the USES graph from `lib`; `path` is the chain that led here.
function(_tollmark_walk lib path)
  list(FIND path ${lib} at)
  if(NOT at EQUAL -1)
    list(SUBLIST path ${at} -1 loop)
    list(APPEND loop ${lib})
    list(JOIN loop " -> " text)
    message(FATAL_ERROR "Folder libraries depend on each other in a loop: ${text}")
  endif()
  get_property(done GLOBAL PROPERTY TOLLMARK_WALKED)
  if(lib IN_LIST done)
    return()
  endif()
  get_target_property(uses ${lib} TOLLMARK_USES)
  foreach(u ${uses})
    if(NOT TARGET ${u})
      message(FATAL_ERROR "${lib} uses ${u}, which is not a folder library")
    endif()
    _tollmark_walk(${u} "${path};${lib}")
  endforeach()
  set_property(GLOBAL APPEND PROPERTY TOLLMARK_WALKED ${lib})
endfunction()

# Run once every folder library is defined: no loops between them, and every #include "<folder>/..."
# in a folder's sources names the folder itself or one it lists in USES.
function(tollmark_check_dependencies)
  set_property(GLOBAL PROPERTY TOLLMARK_WALKED "")
  foreach(lib ${TOLLMARK_FOLDER_LIBS})
    _tollmark_walk(${lib} "")
  endforeach()

  # Folder (relative to src/) of each library, deepest first so that rip/presets wins over rip.
  set(dirs "")
  foreach(lib ${TOLLMARK_FOLDER_LIBS})
    get_target_property(dir ${lib} TOLLMARK_DIR)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${dir})
    set(owner_${rel} ${lib})
    list(APPEND dirs ${rel})
  endforeach()
  list(SORT dirs ORDER DESCENDING)

  set(problems "")
  foreach(lib ${TOLLMARK_FOLDER_LIBS})
    get_target_property(dir ${lib} TOLLMARK_DIR)
    get_target_property(uses ${lib} TOLLMARK_USES)
    get_target_property(excluded ${lib} TOLLMARK_EXCLUDE)
    file(GLOB files ${dir}/*.cpp ${dir}/*.hpp)
    foreach(f ${files})
      get_filename_component(fname ${f} NAME)
      if(excluded AND fname IN_LIST excluded)
        continue()
      endif()
      file(STRINGS ${f} includes REGEX "^#include \"[a-z_/]+/[a-z_0-9]+\\.hpp\"")
      foreach(line ${includes})
        string(REGEX REPLACE "^#include \"(.*)/[^/]+\"$" "\\1" inc_dir "${line}")
        set(owner "")
        foreach(d ${dirs})
          if(inc_dir STREQUAL d)
            set(owner ${owner_${d}})
            break()
          endif()
        endforeach()
        if(owner AND NOT owner STREQUAL lib AND NOT owner IN_LIST uses)
          file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${f})
          string(REGEX REPLACE "^tm_" "" owner_name ${owner})
          list(APPEND problems "${shown}: ${line} (list ${owner_name} in USES, unless that makes a loop)")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "Includes of folders that are not listed as used:\n  ${text}")
  endif()
endfunction()
