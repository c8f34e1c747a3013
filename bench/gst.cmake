# tovalune-bench-gst: two tovalunevis elements behind a tee in one pipeline
# against two processes with one element each (1920x1080 at 30 fps).
if(TARGET gsttovalune)
  pkg_check_modules(TVL_BENCH_GST IMPORTED_TARGET gstreamer-1.0)
  add_executable(tovalune-bench-gst ${CMAKE_CURRENT_LIST_DIR}/gst_main.cpp)
  tvl_target(tovalune-bench-gst)
  target_compile_definitions(tovalune-bench-gst PRIVATE TVL_GST_PLUGIN_DIR="$<TARGET_FILE_DIR:gsttovalune>"
    TVL_BINARY_DIR="${CMAKE_BINARY_DIR}" TVL_BIN_DIR="${TVL_BIN_DIR}")
  target_link_libraries(tovalune-bench-gst PRIVATE PkgConfig::TVL_BENCH_GST benchmark::benchmark)
  add_dependencies(tovalune-bench-gst gsttovalune)
  if(TARGET Tovalune_Download)
    add_dependencies(tovalune-bench-gst Tovalune_Download)
  endif()
endif()
