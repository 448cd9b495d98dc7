/* A Windows helper of the tests: waits for a message box, writes down its text and buttons, and presses OK.
 *
 * answer_message_box TITLE FILE SECONDS: looks for a dialog (class "#32770")
 * titled TITLE for up to SECONDS, writes its message (the static control 0xFFFF)
 * to FILE as UTF-8, prints how many push buttons it has, and clicks OK. Exit
 * status 0 when it answered one, 3 when none appeared, 4 when it had no OK. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

static BOOL CALLBACK countButton(HWND child, LPARAM count)
{
    wchar_t name[32];
    if (GetClassNameW(child, name, 32) > 0 && lstrcmpiW(name, L"Button") == 0) {
        ++*(int*)count;
    }
    return TRUE;
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: answer_message_box TITLE FILE SECONDS\n");
        return 2;
    }
    wchar_t title[512];
    MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, title, 512);
    const DWORD deadline = GetTickCount() + (DWORD)atoi(argv[3]) * 1000;
    HWND dialog = NULL;
    while ((dialog = FindWindowW(L"#32770", title)) == NULL) {
        if (GetTickCount() > deadline) {
            return 3;
        }
        Sleep(100);
    }
    /* The box is found as soon as it exists; give it time to fill its controls. */
    Sleep(300);
    static wchar_t text[8192];
    const int length = GetDlgItemTextW(dialog, 0xFFFF, text, 8192);
    static char utf8[4 * 8192];
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, utf8, sizeof utf8, NULL, NULL);
    FILE* out = fopen(argv[2], "wb");
    if (out == NULL) {
        return 5;
    }
    fwrite(utf8, 1, (size_t)bytes, out);
    fclose(out);

    int buttons = 0;
    EnumChildWindows(dialog, countButton, (LPARAM)&buttons);
    printf("buttons=%d\n", buttons);
    fflush(stdout);
    HWND ok = GetDlgItem(dialog, IDOK);
    if (ok == NULL) {
        return 4;
    }
    SendMessageW(ok, BM_CLICK, 0, 0);
    return 0;
}
