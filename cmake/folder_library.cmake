# One static library per source folder. Sources are picked up by glob so that a new file needs no
# edit here; every library sees src/ as its include root.
set(TOLLMARK_FOLDER_LIBS "" CACHE INTERNAL "")

function(tollmark_folder_library name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;LINK" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex ${ARG_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(NOT srcs)
    set(srcs ${CMAKE_SOURCE_DIR}/src/empty.cpp)
  endif()
  add_library(tm_${name} STATIC ${srcs})
  target_include_directories(tm_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_definitions(tm_${name} PUBLIC
    TOLLMARK_VERSION="${PROJECT_VERSION}"
    TOLLMARK_UPDATE_URL="${TOLLMARK_UPDATE_URL}")
  target_link_libraries(tm_${name} PUBLIC ${ARG_LINK})
  set(TOLLMARK_FOLDER_LIBS ${TOLLMARK_FOLDER_LIBS} tm_${name} CACHE INTERNAL "")
endfunction()
