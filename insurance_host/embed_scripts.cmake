# Writes the page scripts of DIR into OUT, one C++ function per file returning its text as a raw
# string literal, so that the executable carries them unchanged.
# cmake -DDIR=<scripts folder> -DOUT=<file.cpp> -P embed_scripts.cmake
set(text "// Generated from insurance_host/scripts by embed_scripts.cmake; edit the .js files.\n")
string(APPEND text "#include \"insurance_host/script_texts.hpp\"\n\nnamespace vamor::insurance_host::script_texts {\n")
foreach(name page_reading auto_capture page_capture_tmpl)
  file(READ "${DIR}/${name}.js" body)
  string(APPEND text "\nstd::string_view ${name}() {\n    return R\"vamorjs(${body})vamorjs\";\n}\n")
endforeach()
string(APPEND text "\n}  // namespace vamor::insurance_host::script_texts\n")
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
