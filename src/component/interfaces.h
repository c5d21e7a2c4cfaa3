// The C++ declarations of the automation interfaces, generated from vantor.idl. The enum in it
// reuses the names of the platform's attribute macros, which are set aside meanwhile.
#pragma once

#include <windows.h>
// (first: the headers below need it)

#include <oaidl.h>

#pragma push_macro("FILE_ATTRIBUTE_ARCHIVE")
#pragma push_macro("FILE_ATTRIBUTE_COMPRESSED")
#pragma push_macro("FILE_ATTRIBUTE_DIRECTORY")
#pragma push_macro("FILE_ATTRIBUTE_HIDDEN")
#pragma push_macro("FILE_ATTRIBUTE_NORMAL")
#pragma push_macro("FILE_ATTRIBUTE_READONLY")
#pragma push_macro("FILE_ATTRIBUTE_SYSTEM")
#pragma push_macro("FILE_ATTRIBUTE_TEMPORARY")
#undef FILE_ATTRIBUTE_ARCHIVE
#undef FILE_ATTRIBUTE_COMPRESSED
#undef FILE_ATTRIBUTE_DIRECTORY
#undef FILE_ATTRIBUTE_HIDDEN
#undef FILE_ATTRIBUTE_NORMAL
#undef FILE_ATTRIBUTE_READONLY
#undef FILE_ATTRIBUTE_SYSTEM
#undef FILE_ATTRIBUTE_TEMPORARY
#include "vantor.h"
#pragma pop_macro("FILE_ATTRIBUTE_ARCHIVE")
#pragma pop_macro("FILE_ATTRIBUTE_COMPRESSED")
#pragma pop_macro("FILE_ATTRIBUTE_DIRECTORY")
#pragma pop_macro("FILE_ATTRIBUTE_HIDDEN")
#pragma pop_macro("FILE_ATTRIBUTE_NORMAL")
#pragma pop_macro("FILE_ATTRIBUTE_READONLY")
#pragma pop_macro("FILE_ATTRIBUTE_SYSTEM")
#pragma pop_macro("FILE_ATTRIBUTE_TEMPORARY")
