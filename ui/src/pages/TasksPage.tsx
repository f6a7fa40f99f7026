// Placeholder until the page is built.
export default function TasksPage() {
  return <div data-page="Tasks" />;
}
