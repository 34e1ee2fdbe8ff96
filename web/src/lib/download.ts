// Saving a file the page made, through the web view's own download (the shell stores it in
// the user's download folder).

export function downloadTextFile(fileName: string, text: string, type: string): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  link.rel = "noopener";
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The download has its own reference by now; the URL only needs to outlive this task.
  setTimeout(() => {
    URL.revokeObjectURL(url);
  }, 10_000);
}
