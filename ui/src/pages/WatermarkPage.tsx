// Placeholder until the page is built.
export default function WatermarkPage() {
  return <div data-page="Watermark" />;
}
