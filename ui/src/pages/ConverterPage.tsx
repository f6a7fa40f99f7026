// Placeholder until the page is built.
export default function ConverterPage() {
  return <div data-page="Converter" />;
}
