#pragma once

#include <string>

// The pair list of the worked example and the heading of a step table.
inline const std::string kGpioExample = "<GPIO5,GPIO12,1>;<GPIO13,GPIO4,0>";
inline const std::string kGpioHeading = "INPUT    -> OUTPUT    OUTPUT-VOLTAGE      RESULT    ";
