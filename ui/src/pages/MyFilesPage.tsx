// Placeholder until the page is built.
export default function MyFilesPage() {
  return <div data-page="MyFiles" />;
}
