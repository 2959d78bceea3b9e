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
