# tovalune-bench-registry: listing registered visualizations as the player's
# --list does, with the parsed registry file kept and after it changed.
add_executable(tovalune-bench-registry ${CMAKE_CURRENT_LIST_DIR}/registry_main.cpp)
tvl_target(tovalune-bench-registry)
target_link_libraries(tovalune-bench-registry PRIVATE tvlplatform benchmark::benchmark)
