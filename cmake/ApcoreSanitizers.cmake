# APCORE_SANITIZE=asan: AddressSanitizer with UndefinedBehaviorSanitizer (no recovery).
# APCORE_SANITIZE=tsan: ThreadSanitizer.
# scripts/test-sanitizer builds and runs the whole suite in each configuration.
if(APCORE_SANITIZE STREQUAL "asan")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(APCORE_SANITIZE STREQUAL "tsan")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT APCORE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "APCORE_SANITIZE must be empty, asan or tsan (got '${APCORE_SANITIZE}')")
endif()
# GCC 12's instrumentation makes -Wmaybe-uninitialized report libstdc++'s own std::function
# members (inside std::regex) as uninitialised. The plain build keeps the warning, as an error.
if(APCORE_SANITIZE STREQUAL "asan" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)
endif()
