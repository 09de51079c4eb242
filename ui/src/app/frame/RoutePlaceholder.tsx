// A route whose screen is not part of the application yet: the frame with the screen's title.
export function RoutePlaceholder({ title }: { title: string }) {
  return (
    <section className="route-placeholder" aria-labelledby="route-placeholder-title">
      <h1 id="route-placeholder-title">{title}</h1>
    </section>
  );
}
