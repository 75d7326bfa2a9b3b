// The texts both programs show a record as: its master-list line and its
// card. kessvald prints them on its screens, kessvald-tool from the shell.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/secret.h"
#include "store/store.h"

// One master-list line: " 0002. Bank, online banking (jsmith) [savings]".
std::string ListLine(std::size_t number, std::string_view name, std::string_view site,
                     std::string_view login, std::string_view desc);

// The card's body: labelled lines for the non-empty values, in card order,
// then the time stamp after an empty line.
Secret GenShowList(std::string_view slot, std::string_view name, std::string_view pswd,
                   std::string_view login, std::string_view phone, std::string_view email,
                   std::string_view site, std::string_view comment, std::string_view desc,
                   std::string_view tm);

// GenShowList of a record read from the slot `slot`; with hide_password, a
// password that is there shows as "********".
Secret CardBody(std::string_view slot, const Record& record, bool hide_password);
