"""Files that project scaffolding copies into generated projects."""
