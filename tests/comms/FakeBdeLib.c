/* A stand-in for the outside library behind nyDbBde: it reports what it was
   given. A request starting with "full" fills all 256 bytes of the answer
   without a terminating zero. */
#include <stdio.h>
#include <string.h>

void nyBdeSql(char* Answer, const char* Request, int Bias, int Count) {
  if (strncmp(Request, "full", 4) == 0) {
    memset(Answer, 'x', 256);
    return;
  }
  snprintf(Answer, 256, "%zu:%d:%d:%s", strlen(Request), Bias, Count, Request);
}
