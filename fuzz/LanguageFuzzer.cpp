// Any bytes as a language file beside the shipped English one; then every text in every
// language, the list of languages and the lookups by sign and name.

#include "server/core/LanguageTexts.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{

std::string Directory()
{
    static const std::string dir = [] {
        const char* base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/korvane-fuzz-lng-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        std::filesystem::copy_file(KORV_FIXTURES_DIR "/English.lng", pattern + "/English.lng");
        return pattern + "/";
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const std::string dir = Directory();
    {
        std::ofstream file(dir + "Fuzz.lng", std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
    }
    LoadLanguages(dir);
    for (int lang = -1; lang <= LangCount; ++lang)
        for (int text = 0; text <= 160; ++text)
            (void)GetLangText(text, lang, "%1", "%2", "x", "y");
    (void)GetLanguageList(true);
    (void)GetLanguageList(false);
    for (int lang = 0; lang < LangCount; ++lang) {
        (void)FindLanguage(GetLanguageSign(lang));
        (void)FindLanguage(GetLanguageName(lang));
    }
    (void)FindLanguage("");
    return 0;
}
