// Placeholder translation unit for a folder that has no sources yet.
namespace tollmark { [[maybe_unused]] static int empty_translation_unit = 0; }
