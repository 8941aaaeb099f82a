# The font files of manifest.txt, which scripts/setup writes under build/fonts/, checked against their
# SHA-256 and built into tessavant_engine as a generated source.
set(font_manifest ${CMAKE_CURRENT_LIST_DIR}/manifest.txt)
set(font_dir ${PROJECT_SOURCE_DIR}/build/fonts)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${font_manifest})
file(STRINGS ${font_manifest} font_lines REGEX "^[1-6] ")
set(font_args)
set(font_paths)
foreach(line IN LISTS font_lines)
  string(REGEX REPLACE " +" ";" fields "${line}")
  list(GET fields 0 face)
  list(GET fields 1 file)
  list(GET fields 5 sha)
  set(path ${font_dir}/${file})
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "The font file ${path} is missing: run scripts/setup, which fetches the fonts "
                        "that the build embeds.")
  endif()
  file(SHA256 ${path} actual)
  if(NOT actual STREQUAL sha)
    message(FATAL_ERROR "The font file ${path} differs from its SHA-256 in ${font_manifest}: run "
                        "scripts/setup, which fetches the fonts that the build embeds.")
  endif()
  list(APPEND font_args ${face} ${file} ${sha} ${path})
  list(APPEND font_paths ${path})
endforeach()

add_executable(tessavant_font_embed ${CMAKE_CURRENT_LIST_DIR}/font_embed_main.cc)
target_link_libraries(tessavant_font_embed PRIVATE OpenSSL::Crypto)
set(font_source ${CMAKE_CURRENT_BINARY_DIR}/embedded_fonts.cc)
add_custom_command(OUTPUT ${font_source}
                   COMMAND tessavant_font_embed ${font_source} ${font_args}
                   DEPENDS tessavant_font_embed ${font_paths} ${font_manifest}
                   COMMENT "Embedding the font files" VERBATIM)
target_sources(tessavant_engine PRIVATE ${font_source})
target_compile_definitions(tessavant_engine_tests PRIVATE
                           TESSAVANT_FONT_MANIFEST="${font_manifest}"
                           TESSAVANT_FONT_DIR="${font_dir}")
