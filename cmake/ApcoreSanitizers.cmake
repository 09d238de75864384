# APCORE_SANITIZE=asan: AddressSanitizer with UndefinedBehaviorSanitizer (no recovery).
# APCORE_SANITIZE=tsan: ThreadSanitizer.
if(APCORE_SANITIZE STREQUAL "asan")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(APCORE_SANITIZE STREQUAL "tsan")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT APCORE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "APCORE_SANITIZE must be empty, asan or tsan (got '${APCORE_SANITIZE}')")
endif()
