#pragma once

// Windows only: names in the system's device namespace for tests of what lists ports.

#include <string>
#include <windows.h>
#include <winternl.h>

// A name in the system's device namespace, as a serial driver makes one for its port, for
// as long as the handle is open.
inline HANDLE makeDeviceName(const wchar_t *name, const wchar_t *target)
{
    using CreateLink = LONG(NTAPI *)(HANDLE *, ACCESS_MASK, OBJECT_ATTRIBUTES *, UNICODE_STRING *);
    const auto create = reinterpret_cast<CreateLink>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateSymbolicLinkObject")));
    if (!create)
        return nullptr;
    const std::wstring path = std::wstring(L"\\??\\") + name;
    std::wstring to(target);
    UNICODE_STRING linkName { USHORT(path.size() * 2), USHORT(path.size() * 2),
        const_cast<wchar_t *>(path.c_str()) };
    UNICODE_STRING linkTarget { USHORT(to.size() * 2), USHORT(to.size() * 2), to.data() };
    OBJECT_ATTRIBUTES attributes {};
    InitializeObjectAttributes(&attributes, &linkName, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE link = nullptr;
    constexpr ACCESS_MASK AllAccess = 0xF0001; // SYMBOLIC_LINK_ALL_ACCESS
    return create(&link, AllAccess, &attributes, &linkTarget) == 0 ? link : nullptr;
}

// A serial port as a driver announces one: its name under SERIALCOMM and, with a target,
// its name in the device namespace; both go with the object. Writing the key needs
// administrator rights, which Wine grants.
class AnnouncedPort {
public:
    AnnouncedPort(const std::wstring &valueName, const std::wstring &portName,
        const wchar_t *target = nullptr)
        : m_valueName(valueName)
    {
        if (target)
            m_name = makeDeviceName(portName.c_str(), target);
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &m_key, nullptr)
            != ERROR_SUCCESS) {
            m_key = nullptr;
            return;
        }
        m_registered = RegSetValueExW(m_key, m_valueName.c_str(), 0, REG_SZ,
                           reinterpret_cast<const BYTE *>(portName.c_str()),
                           DWORD((portName.size() + 1) * sizeof(wchar_t)))
            == ERROR_SUCCESS;
    }
    ~AnnouncedPort()
    {
        if (m_key) {
            RegDeleteValueW(m_key, m_valueName.c_str());
            RegCloseKey(m_key);
        }
        if (m_name)
            CloseHandle(m_name);
    }
    AnnouncedPort(const AnnouncedPort &) = delete;
    AnnouncedPort &operator=(const AnnouncedPort &) = delete;

    bool keyWritable() const { return m_key != nullptr; }
    bool registered() const { return m_registered; }
    bool named() const { return m_name != nullptr; }

private:
    std::wstring m_valueName;
    HKEY m_key = nullptr;
    HANDLE m_name = nullptr;
    bool m_registered = false;
};
