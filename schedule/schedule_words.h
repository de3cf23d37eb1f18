// Schedule texts are words between spaces or tabs, any number of them.
#pragma once
#include <string_view>
#include <vector>

std::vector<std::string_view> ScheduleWords(std::string_view text);
