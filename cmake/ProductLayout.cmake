# The build tree mirrors the installed product, so that tests and the test host load the
# product's own scripts without installing anything:
#   build/vst/Korvex 2.so with build/vst/Korvex 2 Data/         (as ~/.vst)
#   build/program-files/Qelmark/Korvex 2/ with bin64/Korvex 2 Shared.bin (as the program-files prefix)
# Both hold the product's top-level files and its font folder, Fonts/.
# The plug-in library itself stays where it is built; that copy finds no override folder beside
# it, so tests can point it at fixture scripts through KORVEX_PROGRAM_FILES.
file(GLOB KORVEX_PRODUCT_FILES LIST_DIRECTORIES false CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/product/*")
file(GLOB KORVEX_PRODUCT_FONTS LIST_DIRECTORIES false CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/product/Fonts/*")
set(KORVEX_VST_DIR "${CMAKE_BINARY_DIR}/vst")
set(KORVEX_PROGRAM_FILES_DIR "${CMAKE_BINARY_DIR}/program-files")
set(KORVEX_STAGED_PLUGIN "${KORVEX_VST_DIR}/Korvex 2.so")
set(korvex_product_folder "${KORVEX_PROGRAM_FILES_DIR}/Qelmark/Korvex 2")
set(korvex_layout_stamp "${CMAKE_BINARY_DIR}/product-layout.stamp")
add_custom_command(OUTPUT "${korvex_layout_stamp}"
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${KORVEX_VST_DIR}/Korvex 2 Data" "${korvex_product_folder}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${KORVEX_VST_DIR}/Korvex 2 Data" "${korvex_product_folder}/bin64"
  COMMAND ${CMAKE_COMMAND} -E copy ${KORVEX_PRODUCT_FILES} "${KORVEX_VST_DIR}/Korvex 2 Data/"
  COMMAND ${CMAKE_COMMAND} -E copy ${KORVEX_PRODUCT_FILES} "${korvex_product_folder}/"
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${PROJECT_SOURCE_DIR}/product/Fonts" "${KORVEX_VST_DIR}/Korvex 2 Data/Fonts"
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${PROJECT_SOURCE_DIR}/product/Fonts" "${korvex_product_folder}/Fonts"
  COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:korvex_2_vst>" "${KORVEX_STAGED_PLUGIN}"
  COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:korvex_2_vst>" "${korvex_product_folder}/bin64/Korvex 2 Shared.bin"
  COMMAND ${CMAKE_COMMAND} -E touch "${korvex_layout_stamp}"
  DEPENDS ${KORVEX_PRODUCT_FILES} ${KORVEX_PRODUCT_FONTS} korvex_2_vst "$<TARGET_FILE:korvex_2_vst>"
  COMMENT "Staging the installed layout of Korvex 2 in the build tree"
  VERBATIM)
add_custom_target(korvex_2_layout ALL DEPENDS "${korvex_layout_stamp}")
# The VST 3 bundle, as ~/.vst3 holds it: build/vst3/Korvex 2.vst3/Contents/x86_64-linux/Korvex 2.so.
# The library keeps its own name where it is built (build/src/Korvex 2.so is the VST 2 plug-in);
# the bundle's copy takes the name hosts look for.
set(KORVEX_STAGED_VST3_BUNDLE "${CMAKE_BINARY_DIR}/vst3/Korvex 2.vst3")
set(korvex_vst3_stamp "${CMAKE_BINARY_DIR}/vst3-bundle.stamp")
add_custom_command(OUTPUT "${korvex_vst3_stamp}"
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${KORVEX_STAGED_VST3_BUNDLE}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${KORVEX_STAGED_VST3_BUNDLE}/Contents/x86_64-linux"
  COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:korvex_2_vst3_64>"
          "${KORVEX_STAGED_VST3_BUNDLE}/Contents/x86_64-linux/Korvex 2.so"
  COMMAND ${CMAKE_COMMAND} -E touch "${korvex_vst3_stamp}"
  DEPENDS korvex_2_vst3_64 "$<TARGET_FILE:korvex_2_vst3_64>"
  COMMENT "Staging the VST 3 bundle of Korvex 2 in the build tree"
  VERBATIM)
add_custom_target(korvex_2_vst3_bundle ALL DEPENDS "${korvex_vst3_stamp}")
# The standalone program, as ~/.local/bin holds it: build/bin/korvex_2_standalone. It finds the
# product's scripts under the program-files prefix (tests name build/program-files in
# $KORVEX_PROGRAM_FILES), or in a "korvex_2_standalone Data" folder beside it.
set(KORVEX_STAGED_STANDALONE "${CMAKE_BINARY_DIR}/bin/korvex_2_standalone")
set_target_properties(korvex_2_standalone PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
