// Placeholder until the page is built.
export default function CompressorPage() {
  return <div data-page="Compressor" />;
}
