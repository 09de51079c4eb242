// The interface's root. Screens mount here; until one paints an opaque surface, the page
// document's launch chrome shows through the transparent root element.
export function App() {
  return null;
}
