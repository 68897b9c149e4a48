/* The yardstick for the benchmark: the same dialogues written the plain way, with printf, puts
 * and scanf("%d") on the standard streams and tables of exactly the announced size. It handles
 * only well-formed input, which is all the workloads contain. Never installed, never used by
 * the tests. */
#include <stdio.h>
#include <stdlib.h>

static void paging(void) {
  int page_size = 0, pages = 0, address = 0;
  puts("\n--- PAGING ---");
  printf("Enter page size: ");
  scanf("%d", &page_size);
  printf("Enter number of pages: ");
  scanf("%d", &pages);
  int *frames = malloc(sizeof *frames * (size_t)(pages > 0 ? pages : 1));
  puts("Enter frame number for each page:");
  for (int i = 0; i < pages; i++) {
    printf("  Page %d -> Frame: ", i);
    scanf("%d", &frames[i]);
  }
  printf("Enter logical address: ");
  scanf("%d", &address);
  int page = address / page_size;
  int offset = address % page_size;
  if (page < pages) {
    printf("\nPage Number : %d\n", page);
    printf("Offset      : %d\n", offset);
    printf("Frame Number: %d\n", frames[page]);
    printf("Physical Address: %d\n", frames[page] * page_size + offset);
  } else {
    printf("Invalid! Page %d does not exist.\n", page);
  }
  free(frames);
}

static void segmentation(void) {
  int segments = 0, segment = 0, offset = 0;
  puts("\n--- SEGMENTATION ---");
  printf("Enter number of segments: ");
  scanf("%d", &segments);
  size_t n = (size_t)(segments > 0 ? segments : 1);
  int *bases = malloc(sizeof *bases * n);
  int *limits = malloc(sizeof *limits * n);
  puts("Enter base and limit for each segment:");
  for (int i = 0; i < segments; i++) {
    printf("  Segment %d -> Base: ", i);
    scanf("%d", &bases[i]);
    printf("  Segment %d -> Limit: ", i);
    scanf("%d", &limits[i]);
  }
  printf("Enter segment number: ");
  scanf("%d", &segment);
  printf("Enter offset: ");
  scanf("%d", &offset);
  if (segment >= segments) {
    printf("Invalid! Segment %d does not exist.\n", segment);
  } else if (offset < limits[segment]) {
    printf("\nSegment Base  : %d\n", bases[segment]);
    printf("Segment Limit : %d\n", limits[segment]);
    printf("Offset        : %d\n", offset);
    printf("Physical Address: %d\n", bases[segment] + offset);
  } else {
    printf("Segmentation Fault! Offset %d exceeds limit %d.\n", offset, limits[segment]);
  }
  free(bases);
  free(limits);
}

int main(void) {
  int choice = 0;
  for (;;) {
    printf("\n1. Paging");
    printf("\n2. Segmentation");
    printf("\n3. Exit");
    printf("\nEnter choice: ");
    if (scanf("%d", &choice) != 1) return 0; /* the workloads always end with 3 */
    if (choice == 1) {
      paging();
    } else if (choice == 2) {
      segmentation();
    } else if (choice == 3) {
      return 0;
    } else {
      puts("Invalid choice");
    }
  }
}
