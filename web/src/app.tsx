// Root component of the main window.

export function App() {
  return (
    <main>
      <h1>Brindlemark Lab</h1>
    </main>
  );
}
