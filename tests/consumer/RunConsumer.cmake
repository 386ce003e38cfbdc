# Installs the build tree into a fresh prefix, then builds and runs the
# consumer project against it, once through the CMake package and, when
# pkg-config is there, once through movraworld.pc.
#
# cmake -DBUILD_DIR=... -DCONSUMER_DIR=... -DWORK_DIR=... -DGENERATOR=...
#       [-DMAKE_PROGRAM=...] [-DCONFIG=...] -DCXX=... [-DCXX_FLAGS=...]
#       [-DEXE_LINKER_FLAGS=...] -DLIBDIR=... -DINCLUDEDIR=...
#       -DSOURCE_DIR=... -DVERSION=... [-DPKG_CONFIG=...] [-DSTORE=1]
#       [-DJSON=1] [-DPOSTGRES=1] -P RunConsumer.cmake
# With STORE, the world files library (MovraWorld::Store, movraworld-store.pc)
# is checked and consumed too; with JSON, the JSON documents
# (MovraWorld::Json, movraworld-json.pc); with STORE and POSTGRES, the worlds
# on a server (MovraWorld::Postgres, movraworld-postgres.pc).
foreach(var BUILD_DIR CONSUMER_DIR WORK_DIR GENERATOR CXX LIBDIR INCLUDEDIR
            SOURCE_DIR VERSION)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "RunConsumer.cmake: ${var} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " shown "${ARGN}")
    message(FATAL_ERROR "failed (${result}): ${shown}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# 1. Install.
set(config_args)
if(CONFIG)
  set(config_args --config ${CONFIG})
endif()
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} ${config_args})

# 2. The installed tree: exactly the public headers, the library with its
# SONAME links, the CMake package and the pkg-config file.
file(GLOB source_headers RELATIVE ${SOURCE_DIR}/World ${SOURCE_DIR}/World/*.h)
file(GLOB installed LIST_DIRECTORIES false RELATIVE ${prefix}/${INCLUDEDIR}/World
  ${prefix}/${INCLUDEDIR}/World/*)
list(SORT source_headers)
list(SORT installed)
if(NOT source_headers STREQUAL installed)
  message(FATAL_ERROR "installed headers differ from World/*.h:\n"
    "  installed: ${installed}\n  expected:  ${source_headers}")
endif()
set(libraries libMovraWorld)
set(package_files cmake/MovraWorld/MovraWorldConfig.cmake
                  cmake/MovraWorld/MovraWorldConfigVersion.cmake
                  cmake/MovraWorld/MovraWorldTargets.cmake
                  pkgconfig/movraworld.pc)
if(STORE)
  # The store's public headers only; its SQLite plumbing stays private.
  file(GLOB installed RELATIVE ${prefix}/${INCLUDEDIR}/World/Store
    ${prefix}/${INCLUDEDIR}/World/Store/*)
  list(SORT installed)
  if(NOT installed STREQUAL "Export.h;Model.h;Rows.h;Store.h")
    message(FATAL_ERROR "installed World/Store headers: ${installed}")
  endif()
  list(APPEND libraries libMovraWorldStore)
  list(APPEND package_files cmake/MovraWorld/MovraWorldStoreTargets.cmake
                            pkgconfig/movraworld-store.pc)
endif()
if(JSON)
  # The JSON library's public headers only; simdjson stays private.
  file(GLOB installed RELATIVE ${prefix}/${INCLUDEDIR}/World/Json
    ${prefix}/${INCLUDEDIR}/World/Json/*)
  list(SORT installed)
  if(NOT installed STREQUAL "Diff.h;Export.h;Json.h")
    message(FATAL_ERROR "installed World/Json headers: ${installed}")
  endif()
  list(APPEND libraries libMovraWorldJson)
  list(APPEND package_files cmake/MovraWorld/MovraWorldJsonTargets.cmake
                            pkgconfig/movraworld-json.pc)
endif()
if(STORE AND POSTGRES)
  # The server library's public headers only; its libpq plumbing stays
  # private.
  file(GLOB installed RELATIVE ${prefix}/${INCLUDEDIR}/World/Postgres
    ${prefix}/${INCLUDEDIR}/World/Postgres/*)
  list(SORT installed)
  if(NOT installed STREQUAL "Export.h;Postgres.h")
    message(FATAL_ERROR "installed World/Postgres headers: ${installed}")
  endif()
  list(APPEND libraries libMovraWorldPostgres)
  list(APPEND package_files cmake/MovraWorld/MovraWorldPostgresTargets.cmake
                            pkgconfig/movraworld-postgres.pc)
else()
  set(POSTGRES OFF)
endif()
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
foreach(library ${libraries})
  set(lib ${prefix}/${LIBDIR}/${library}.so)
  foreach(link ${lib} ${lib}.${major})
    if(NOT IS_SYMLINK ${link})
      message(FATAL_ERROR "missing symbolic link ${link}")
    endif()
  endforeach()
  if(NOT EXISTS ${lib}.${VERSION} OR IS_SYMLINK ${lib}.${VERSION})
    message(FATAL_ERROR "missing library ${lib}.${VERSION}")
  endif()
endforeach()
foreach(file ${package_files})
  if(NOT EXISTS ${prefix}/${LIBDIR}/${file})
    message(FATAL_ERROR "missing ${prefix}/${LIBDIR}/${file}")
  endif()
endforeach()

# 3. find_package(MovraWorld CONFIG) in a project of its own.
set(configure_args -S ${CONSUMER_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_CXX_COMPILER=${CXX}
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}")
if(MAKE_PROGRAM)
  list(APPEND configure_args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
if(CONFIG)
  list(APPEND configure_args -DCMAKE_BUILD_TYPE=${CONFIG})
endif()
if(STORE)
  list(APPEND configure_args -DMOVRA_CONSUMER_STORE=ON)
endif()
if(JSON)
  list(APPEND configure_args -DMOVRA_CONSUMER_JSON=ON)
endif()
if(POSTGRES)
  list(APPEND configure_args -DMOVRA_CONSUMER_POSTGRES=ON)
endif()
run(${CMAKE_COMMAND} ${configure_args})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build ${config_args})
find_program(consumer MovraWorldConsumer
  PATHS ${WORK_DIR}/build ${WORK_DIR}/build/${CONFIG} NO_DEFAULT_PATH)
if(NOT consumer)
  message(FATAL_ERROR "the consumer was not built")
endif()
run(${consumer})
if(NOT run_output MATCHES "MovraWorld consumer: Float")
  message(FATAL_ERROR "unexpected consumer output: ${run_output}")
endif()
message(STATUS "find_package consumer: ${run_output}")
if(STORE)
  find_program(store_consumer MovraWorldStoreConsumer
    PATHS ${WORK_DIR}/build ${WORK_DIR}/build/${CONFIG} NO_DEFAULT_PATH)
  if(NOT store_consumer)
    message(FATAL_ERROR "the store consumer was not built")
  endif()
  run(${store_consumer} ${WORK_DIR}/cmake-consumer.world)
  if(NOT run_output MATCHES "MovraWorld store consumer: 2 objects")
    message(FATAL_ERROR "unexpected store consumer output: ${run_output}")
  endif()
  message(STATUS "find_package store consumer: ${run_output}")
endif()
if(JSON)
  find_program(json_consumer MovraWorldJsonConsumer
    PATHS ${WORK_DIR}/build ${WORK_DIR}/build/${CONFIG} NO_DEFAULT_PATH)
  if(NOT json_consumer)
    message(FATAL_ERROR "the JSON consumer was not built")
  endif()
  run(${json_consumer})
  if(NOT run_output MATCHES "MovraWorld JSON consumer: 2 objects")
    message(FATAL_ERROR "unexpected JSON consumer output: ${run_output}")
  endif()
  message(STATUS "find_package JSON consumer: ${run_output}")
endif()
if(POSTGRES)
  find_program(server_consumer MovraWorldServerConsumer
    PATHS ${WORK_DIR}/build ${WORK_DIR}/build/${CONFIG} NO_DEFAULT_PATH)
  if(NOT server_consumer)
    message(FATAL_ERROR "the server consumer was not built")
  endif()
  run(${server_consumer})
  if(NOT run_output MATCHES "MovraWorld server consumer: bad schema name")
    message(FATAL_ERROR "unexpected server consumer output: ${run_output}")
  endif()
  message(STATUS "find_package server consumer: ${run_output}")
endif()

# 4. pkg-config: compile the same source with the flags movraworld.pc gives.
if(NOT PKG_CONFIG)
  message(STATUS "pkg-config not found: movraworld.pc not checked")
  return()
endif()
set(pc_env ${CMAKE_COMMAND} -E env
  PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig PKG_CONFIG_LIBDIR=)
run(${pc_env} ${PKG_CONFIG} --modversion movraworld)
string(STRIP "${run_output}" pc_version)
if(NOT pc_version STREQUAL VERSION)
  message(FATAL_ERROR "movraworld.pc has version '${pc_version}', expected ${VERSION}")
endif()
run(${pc_env} ${PKG_CONFIG} --cflags --libs movraworld)
string(STRIP "${run_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(extra_flags UNIX_COMMAND "${CXX_FLAGS} ${EXE_LINKER_FLAGS}")
run(${CXX} -std=c++17 ${extra_flags} ${CONSUMER_DIR}/main.cpp
  -o ${WORK_DIR}/pc-consumer ${pc_flags}
  -Wl,-rpath,${prefix}/${LIBDIR})
run(${WORK_DIR}/pc-consumer)
if(NOT run_output MATCHES "MovraWorld consumer: Float")
  message(FATAL_ERROR "unexpected pkg-config consumer output: ${run_output}")
endif()
message(STATUS "pkg-config consumer: ${run_output}")
if(STORE)
  run(${pc_env} ${PKG_CONFIG} --modversion movraworld-store)
  string(STRIP "${run_output}" pc_version)
  if(NOT pc_version STREQUAL VERSION)
    message(FATAL_ERROR "movraworld-store.pc has version '${pc_version}'")
  endif()
  run(${pc_env} ${PKG_CONFIG} --cflags --libs movraworld-store)
  string(STRIP "${run_output}" pc_flags)
  separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
  run(${CXX} -std=c++17 ${extra_flags} ${CONSUMER_DIR}/store.cpp
    -o ${WORK_DIR}/pc-store-consumer ${pc_flags}
    -Wl,-rpath,${prefix}/${LIBDIR})
  run(${WORK_DIR}/pc-store-consumer ${WORK_DIR}/pc-consumer.world)
  if(NOT run_output MATCHES "MovraWorld store consumer: 2 objects")
    message(FATAL_ERROR "unexpected pkg-config store consumer output: ${run_output}")
  endif()
  message(STATUS "pkg-config store consumer: ${run_output}")
endif()
if(JSON)
  run(${pc_env} ${PKG_CONFIG} --modversion movraworld-json)
  string(STRIP "${run_output}" pc_version)
  if(NOT pc_version STREQUAL VERSION)
    message(FATAL_ERROR "movraworld-json.pc has version '${pc_version}'")
  endif()
  run(${pc_env} ${PKG_CONFIG} --cflags --libs movraworld-json)
  string(STRIP "${run_output}" pc_flags)
  separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
  run(${CXX} -std=c++17 ${extra_flags} ${CONSUMER_DIR}/json.cpp
    -o ${WORK_DIR}/pc-json-consumer ${pc_flags}
    -Wl,-rpath,${prefix}/${LIBDIR})
  run(${WORK_DIR}/pc-json-consumer)
  if(NOT run_output MATCHES "MovraWorld JSON consumer: 2 objects")
    message(FATAL_ERROR "unexpected pkg-config JSON consumer output: ${run_output}")
  endif()
  message(STATUS "pkg-config JSON consumer: ${run_output}")
endif()
if(POSTGRES)
  run(${pc_env} ${PKG_CONFIG} --modversion movraworld-postgres)
  string(STRIP "${run_output}" pc_version)
  if(NOT pc_version STREQUAL VERSION)
    message(FATAL_ERROR "movraworld-postgres.pc has version '${pc_version}'")
  endif()
  run(${pc_env} ${PKG_CONFIG} --cflags --libs movraworld-postgres)
  string(STRIP "${run_output}" pc_flags)
  separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
  run(${CXX} -std=c++17 ${extra_flags} ${CONSUMER_DIR}/server.cpp
    -o ${WORK_DIR}/pc-server-consumer ${pc_flags}
    -Wl,-rpath,${prefix}/${LIBDIR})
  run(${WORK_DIR}/pc-server-consumer)
  if(NOT run_output MATCHES "MovraWorld server consumer: bad schema name")
    message(FATAL_ERROR "unexpected pkg-config server consumer output: ${run_output}")
  endif()
  message(STATUS "pkg-config server consumer: ${run_output}")
endif()
