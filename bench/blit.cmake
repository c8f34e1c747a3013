# tovalune-bench-blit: the rasterizer's blits beside pixman and memcpy.
pkg_check_modules(PIXMAN IMPORTED_TARGET pixman-1)
if(PIXMAN_FOUND)
  add_executable(tovalune-bench-blit ${CMAKE_CURRENT_LIST_DIR}/blit_main.cpp)
  tvl_target(tovalune-bench-blit)
  target_link_libraries(tovalune-bench-blit PRIVATE tvlsdib32gl benchmark::benchmark PkgConfig::PIXMAN)
else()
  message(STATUS "pixman-1 not found: tovalune-bench-blit is not built")
endif()
