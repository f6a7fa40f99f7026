// Placeholder until the page is built.
export default function DenoisePage() {
  return <div data-page="Denoise" />;
}
