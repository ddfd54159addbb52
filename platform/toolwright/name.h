#pragma once
// The tool's name object (IGPName): its first method gives the tool's name.
#include "platform/com/ptr.h"
#include "platform/host/gp/interfaces.h"

quor::ComPtr<IGPName> MakeToolName(const wchar_t* name, const wchar_t* displayName, const wchar_t* category = L"");
