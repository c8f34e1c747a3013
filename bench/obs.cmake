# tovalune-bench-obs: CPU time per frame of the OBS source inside libobs
# (1920x1080 at 60 fps by default), beside OBS idle and a plain async peer.
if(TARGET tovalune-obs AND TARGET tvlobstest)
  find_package(libobs REQUIRED)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  pkg_check_modules(TVL_OBS_X11 REQUIRED IMPORTED_TARGET x11)
  pkg_check_modules(TVL_OBS_TEST REQUIRED IMPORTED_TARGET libpng)
  add_executable(tovalune-bench-obs ${CMAKE_CURRENT_LIST_DIR}/obs_main.cpp)
  tvl_target(tovalune-bench-obs)
  target_link_libraries(tovalune-bench-obs PRIVATE tvlobstest PkgConfig::TVL_OBS_X11)
  target_compile_definitions(tovalune-bench-obs PRIVATE TVL_OBS_PLUGIN_DIR="${TVL_OBS_PLUGIN_DIR}")
  add_dependencies(tovalune-bench-obs tovalune-obs)
endif()
