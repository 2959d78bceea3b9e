// "mallet_rx4": the mallet's line rebuilt with its fixed stiffness and strength.
#include "modules/instruments/mallet_rx4.h"

#include "modules/instruments/mallet.h"
#include "modules/modal/exciter_record.h"
#include "platform/c_locale.h"

#include <string>

namespace qel {

CModule* create_mallet_rx4(const char* line)
{
    char rate[64] = {};
    char bufferSize[64] = {};
    char name[64] = {};
    if (!line || cSscanf(line, "%63s %63s %63s", rate, bufferSize, name) != 3)
        return exciter_record::refuse("mallet_rx4", line, "a construction value is missing");
    const std::string mallet = std::string(rate) + " " + bufferSize + " 500 1 " + name;
    return mallet_init(mallet.c_str(), 1);
}

} // namespace qel
