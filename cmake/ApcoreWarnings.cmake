# Warning set shared by every target of the project.
add_library(apcore_warnings INTERFACE)
target_compile_options(apcore_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wformat=2
  -Wcast-align -Wnull-dereference -Wundef
  $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual>
  $<$<BOOL:${APCORE_WERROR}>:-Werror>)
