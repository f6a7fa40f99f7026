// Placeholder until the page is built.
export default function MetadataPage() {
  return <div data-page="Metadata" />;
}
