# The fuzz targets, one per reader of outside input: fuzz/<name>.cpp, seeded from fuzz/seeds/<name>/.
# fuzz/CMakeLists.txt builds them for libFuzzer; tests/CMakeLists.txt builds their entries into
# test_fuzz, which replays every kept seed and finding.
set(TOLLMARK_FUZZ_TARGETS json_reader settings_reader isi_reader isi_planes default_set_reader request_target
  http_request multipart_form pdf_upload spot_inks_content hmi_files lan_networks designer_doc site_and_release
  background_options font_file printer_profile print_doc web_app_log artboard_request tiff_layout print_compile
  designer_json caller_address name_rules owned_paths settings_change wizard_gates preset_edit)
