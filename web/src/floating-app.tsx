// Root component of the overlay window "assistant".

export function FloatingApp() {
  return (
    <main>
      <h1>Brindlemark — Assistant</h1>
    </main>
  );
}
