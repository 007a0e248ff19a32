# Compiles a probe with -fexec-charset=CP932 and checks that the UTF-8
# literal U+3042 (HIRAGANA A) became the Shift_JIS bytes 82 A0.
set(_probe ${CMAKE_BINARY_DIR}/charset_probe.cpp)
file(WRITE ${_probe} "static_assert(sizeof(\"\\u3042\") == 3 && (unsigned char)\"\\u3042\"[0] == 0x82 && (unsigned char)\"\\u3042\"[1] == 0xA0, \"not CP932\");\nstatic_assert((unsigned char)\"あ\"[0] == 0x82, \"source not UTF-8\");\nint main() { return 0; }\n")
try_compile(VELDO_EXEC_CHARSET_OK ${CMAKE_BINARY_DIR}/charset_probe ${_probe}
  COMPILE_DEFINITIONS -finput-charset=UTF-8 -fexec-charset=CP932
  OUTPUT_VARIABLE _out)
if(NOT VELDO_EXEC_CHARSET_OK)
  message(FATAL_ERROR "The compiler cannot turn UTF-8 source text into Shift_JIS "
    "(-fexec-charset=CP932). VELDO's texts would be wrong; use GCC with glibc iconv.\n${_out}")
endif()
