# One interface target carries the flags every target of the project shares.
add_library(quillon_flags INTERFACE)
target_compile_features(quillon_flags INTERFACE cxx_std_20)
target_compile_options(quillon_flags INTERFACE -Wall -Wextra -Wpedantic)
target_compile_definitions(quillon_flags INTERFACE QT_NO_KEYWORDS QT_NO_CAST_TO_ASCII)
if(QUILLON_WERROR)
  target_compile_options(quillon_flags INTERFACE -Werror)
endif()
if(QUILLON_SANITIZE)
  target_compile_options(quillon_flags INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(quillon_flags INTERFACE -fsanitize=address,undefined)
endif()
