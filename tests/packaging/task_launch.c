/* Starts a program the way the Task Scheduler starts an Exec action: one command line, the
 * action's Command and its Arguments joined by a blank, given to CreateProcess with no
 * application name, so that Windows' own rules find the program in it. Prints the image
 * the new process runs ("image: PATH") after the program's own output, and ends with the
 * program's exit code. Usage: task_launch FILE, FILE holding the command line in UTF-8. */
#include <stdio.h>
#include <windows.h>

int main(int argc, char** argv) {
  static char line[4096];
  static WCHAR wide[4096];
  static WCHAR image[MAX_PATH];
  if (argc != 2) return 120;
  FILE* file = fopen(argv[1], "rb");
  if (file == NULL) return 121;
  size_t size = fread(line, 1, sizeof line - 1, file);
  fclose(file);
  line[size] = '\0';
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, line, -1, wide, 4096) == 0) return 122;

  STARTUPINFOW startup = {0};
  PROCESS_INFORMATION process = {0};
  startup.cb = sizeof startup;
  if (!CreateProcessW(NULL, wide, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
    printf("CreateProcess failed: %lu\n", GetLastError());
    return 123;
  }
  WaitForSingleObject(process.hProcess, 60000);
  DWORD length = MAX_PATH;
  if (!QueryFullProcessImageNameW(process.hProcess, 0, image, &length)) length = 0;
  image[length] = L'\0';
  DWORD code = 124;
  GetExitCodeProcess(process.hProcess, &code);
  fflush(stdout);
  printf("image: %ls\n", image);
  return (int)code;
}
